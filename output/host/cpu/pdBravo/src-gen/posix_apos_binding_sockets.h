// The binding's start-up steps, which deal in the socket types: for the binding itself (and
// its tests), never included beyond the OS layer, so that apos.h carries no socket type.
#pragma once

#include <netinet/in.h>

//! \brief Opens a UDP socket into *sock, asks for its receive buffer and binds it to portNo
//! on every local address; a port already taken ends the process (status 0).
void create_rx_socket(int* sock, int portNo);
//! \brief Opens the one unbound send socket and asks for its send buffer.
void create_tx_socket(void);
//! \brief Writes the IPv4 address of host `ip` (dotted) and `portNo` into *sockAddr; an
//! unreadable host leaves the address zero, which the kernel delivers to this host.
void setup_tx_addr(struct sockaddr_in* sockAddr, char* ip, int portNo);
