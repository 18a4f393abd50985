/*
 * Applies CORVANEL_RECORD_IO to the role enum and the four records of the account service.
 */
#include "daemon/records/team.hpp"

#include "daemon/records/codec.hpp"

CORVANEL_RECORD_IO(corvanel::records::TeamRole);
CORVANEL_RECORD_IO(corvanel::records::Grant);
CORVANEL_RECORD_IO(corvanel::records::Proof);
CORVANEL_RECORD_IO(corvanel::records::EnrollmentTarget);
CORVANEL_RECORD_IO(corvanel::records::Setup);
