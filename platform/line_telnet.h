// A host line that speaks telnet over another one (a TCP connection or a
// descriptor from BBS software), so that every byte crosses a telnet server
// unchanged: both directions in TRANSMIT-BINARY, go-aheads suppressed, every
// other option refused, 0xFF sent as IAC IAC, and the peer's commands and
// subnegotiations taken out of what is read.
#pragma once
#include <memory>
#include <string>

#include "platform/host_line.h"

// How the peer stands when the line is opened.
enum class telnet_start {
  // Offer binary mode and wait (bounded) until the peer has agreed to it both
  // ways; a refusal or no answer gives null and a message.
  negotiate,
  // A descriptor that BBS software has already negotiated: binary mode is
  // taken as agreed (a peer already in a mode does not answer a request for
  // it); the offers still go out, and a refusal later drops the carrier.
  already_negotiated,
};

std::unique_ptr<host_line> open_telnet_line(std::unique_ptr<host_line> inner, telnet_start start,
                                            const std::string& where, std::string& error);
