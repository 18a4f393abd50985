// The one translation unit that compiles Beast (separate compilation mode).
#include <boost/beast/src.hpp>
