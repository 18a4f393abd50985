/*
 * Reads settings text into a Claude: `{}` yields the default record, empty text fails.
 */
#include "daemon/records/claude.hpp"

#include "daemon/records/codec.hpp"

namespace corvanel::records {

Result<Claude> parse_claude_settings(std::string_view text) { return read<Claude>(text); }

}  // namespace corvanel::records

CORVANEL_RECORD_IO(corvanel::records::Claude);
