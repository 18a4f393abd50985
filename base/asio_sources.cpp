// The one translation unit that compiles Asio (separate compilation mode).
#include <boost/asio/impl/src.hpp>
