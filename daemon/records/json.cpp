// Generic JSON values through the strict reader and the sorted writer.
#include "daemon/records/codec.hpp"

CORVANEL_RECORD_IO(boost::json::value);
