#include "daemon/records/request.hpp"

#include "daemon/records/codec.hpp"

namespace corvanel::records {

Result<Request> parse_request(std::string_view bytes) { return read<Request>(bytes); }

}  // namespace corvanel::records

CORVANEL_RECORD_IO(corvanel::records::Request);
