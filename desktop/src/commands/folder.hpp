#pragma once
// The folder the system's dialog chose, as pick_folder answers it: the
// dialog gives a URL, the page gets the folder's path as text.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanel::desktop {

// A file URL's percent-decoded path (its host empty or "localhost"), as
// text: "URL is not a valid path" for any other URL, "the folder's name is
// not valid text" for a path that is no UTF-8.
Result<std::string> folder_from_url(std::string_view url);

}  // namespace corvanel::desktop
