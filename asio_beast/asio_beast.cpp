// The one translation unit that holds the compiled parts of Asio and Beast (the build defines
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION everywhere).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
