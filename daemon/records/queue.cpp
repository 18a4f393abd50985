/*
 * Provides JSON reading and writing for the queue records and names each queue file from its
 * terminal id in hex.
 */
#include "daemon/records/queue.hpp"

#include "core/hex.hpp"
#include "daemon/records/codec.hpp"

namespace corvanel::records {

std::string queue_file_name(std::string_view term_id) { return "queue-" + hex::encode(term_id) + ".json"; }

}  // namespace corvanel::records

CORVANEL_RECORD_IO(corvanel::records::Target);
CORVANEL_RECORD_IO(corvanel::records::Item);
CORVANEL_RECORD_IO(corvanel::records::List);
