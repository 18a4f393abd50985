/*
 * Provides the JSON read and write functions for the home file records; lists of Device and Reg
 * have entries of their own because each fills a whole file.
 */
#include "daemon/records/home.hpp"

#include "daemon/records/codec.hpp"

CORVANEL_RECORD_IO(corvanel::records::Config);
CORVANEL_RECORD_IO(corvanel::records::Device);
CORVANEL_RECORD_IO(std::vector<corvanel::records::Device>);
CORVANEL_RECORD_IO(corvanel::records::KeyFile);
CORVANEL_RECORD_IO(corvanel::records::SavedRelays);
CORVANEL_RECORD_IO(corvanel::records::Reg);
CORVANEL_RECORD_IO(std::vector<corvanel::records::Reg>);
CORVANEL_RECORD_IO(corvanel::records::Pending);
CORVANEL_RECORD_IO(corvanel::records::Settings);
CORVANEL_RECORD_IO(corvanel::records::Awake);
