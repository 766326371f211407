// Boost.Process v2 as shipped with Boost 1.81 misses a few includes and
// using-declarations of its own; include it only through this header.
#pragma once

#include <type_traits>

#include <boost/io/quoted.hpp>
#include <boost/optional.hpp>
#include <boost/process/v2/detail/config.hpp>

BOOST_PROCESS_V2_BEGIN_NAMESPACE
using std::decay;
using std::enable_if;
using std::is_constructible;
using std::is_convertible;
using std::remove_pointer;
BOOST_PROCESS_V2_END_NAMESPACE

#include <boost/process/v2.hpp>
