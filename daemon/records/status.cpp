/*
 * Applies CORVANEL_RECORD_IO to the state enum and the four records that status.json is built
 * from.
 */
#include "daemon/records/status.hpp"

#include "daemon/records/codec.hpp"

CORVANEL_RECORD_IO(corvanel::records::AgentState);
CORVANEL_RECORD_IO(corvanel::records::SavedStatus);
CORVANEL_RECORD_IO(corvanel::records::SavedChildren);
CORVANEL_RECORD_IO(corvanel::records::Entry);
CORVANEL_RECORD_IO(corvanel::records::File);
