#include "daemon/records/request.hpp"

#include "daemon/records/codec.hpp"

namespace corvanel::records {

Result<Request> parse_request(std::string_view bytes) {
  // A request is an object. The record reader's positional form would take
  // `[]` as a request of defaults, to be answered: it is refused here like
  // any other text that is not a request.
  Reader r(bytes);
  if (r.peek_token() == '[') {
    r.bump();
    (void)r.fail_here("invalid type: sequence, expected " + record_expectation<Request>());
    return r.error();
  }
  return read<Request>(bytes);
}

}  // namespace corvanel::records

CORVANEL_RECORD_IO(corvanel::records::Request);
