// cpp-httplib as Debian builds it. The shared library is compiled with TLS
// support, which adds a member to httplib::Request; every file that includes
// the header must see the same definition or the layouts disagree.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
