#include "daemon/records/codex.hpp"

#include "daemon/records/codec.hpp"

namespace corvanel::records {

// Each element is checked as JSON in full, then read on its own; one that
// fails is left out and its error forgotten.
struct ReadableModels {
  static bool read(Reader& r, std::vector<CachedModel>& models) {
    if (!open(r, '[', "a sequence")) return false;
    models.clear();
    bool first = true, more;
    for (;;) {
      if (!r.next_element(first, more)) return false;
      if (!more) break;
      std::string_view raw;
      if (!r.capture(raw)) return false;
      Reader entry = r.sub(raw);
      CachedModel model;
      if (Json<CachedModel>::read(entry, model)) models.push_back(std::move(model));
    }
    close(r);
    return true;
  }
  static void write(Writer& w, const std::vector<CachedModel>& models) {
    Json<std::vector<CachedModel>>::write(w, models);
  }
};

Result<Cache> parse_model_cache(std::string_view text) { return read<Cache>(text); }

}  // namespace corvanel::records

CORVANEL_RECORD_IO(corvanel::records::CachedModel);
CORVANEL_RECORD_IO(corvanel::records::Cache);
