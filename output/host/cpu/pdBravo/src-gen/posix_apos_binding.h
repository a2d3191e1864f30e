// The APOS communication operations bound to UDP over IPv4: virtual channels 1..4 and 255.
#pragma once

#include <cstdint>

#include "apos_types.h"

// Gives each communication operation its status enum, in which 0 is success and the other values
// say why a call ended without its result. A caller passes a channel number, a buffer and a Status
// pointer; the outcome comes back only through Status. The plain send and receive forward to their
// _POSIX counterparts, which pick the socket or peer address from the channel number.
// posix_apos_binding__Initialise has to run before them, because until then the socket descriptors
// are -1.
enum RM_Status_Type : int {
    Blocking_Message_Received_OK = 0,
    Received_Blocking_Buffer_Overflow = 1,
    Received_Blocking_Timeout = 2,
    Invalid_Receive_Blocking_VC = 3,
    Invalid_Receive_Blocking_Buffer = 4,
    Invalid_Receive_Blocking_Length = 5,
    Invalid_Receive_Blocking_Timeout = 6,
    Receive_Blocking_Comms_Failure = 7,
    Receive_Blocking_Timer_Failure = 8,
    Invalid_Receive_Message_Param = 9,
};

// Non_Blocking_Message_Sent_OK tells that the length and buffer passed their checks, not that the
// datagram left or arrived: a failed sendto is printed and still ends with 0.
enum SMNB_Status_Type : int {
    Non_Blocking_Message_Sent_OK = 0,
    Invalid_Send_Non_Blocking_VC = 1,
    Invalid_Send_Non_Blocking_Buffer = 2,
    Invalid_Send_Non_Blocking_Length = 3,
    Send_Non_Blocking_Comms_Failure = 4,
    Send_Non_Blocking_Buffer_Unavailable = 5,
    Invalid_Send_Message_Non_Blocking_Param = 6,
};

enum SM_Status_Type : int {
    Blocking_Message_Sent_OK = 0,
    Invalid_Send_Blocking_VC = 1,
    Invalid_Send_Blocking_Buffer = 2,
    Invalid_Send_Blocking_Length = 3,
    Send_Blocking_Comms_Failure = 4,
    Invalid_Send_Blocking_Timeout = 5,
    Send_Blocking_Timer_Failure = 6,
    Send_Blocking_Timeout = 7,
    Invalid_Send_Message_Blocking_Param = 8,
};

enum RMNB_Status_Type : int {
    Non_Blocking_Message_Received_OK = 0,
    Received_No_Non_Blocking_Data = 1,
    Received_Non_Blocking_Buffer_Overflow = 2,
    Invalid_Receive_Non_Blocking_VC = 3,
    Invalid_Receive_Non_Blocking_Buffer = 4,
    Invalid_Receive_Non_Blocking_Length = 5,
    Receive_Non_Blocking_Comms_Failure = 6,
    Invalid_Receive_Message_Non_Blocking_Param = 7,
};

enum WOMC_Status_Type : int {
    Wait_On_Multi_Channel_Received_OK = 0,
    Wait_On_Multi_Channel_Timeout = 1,
    Invalid_Wait_On_Multi_Channel_VC = 2,
    Invalid_Wait_On_Multi_Channel_Too_Many_VCs = 3,
    Invalid_Wait_On_Multi_Channel_Min_VCs_To_Receive = 4,
    Invalid_Wait_On_Multi_Channel_Duplicate_VCs = 5,
    Invalid_Wait_On_Multi_Channel_Timeout = 6,
    Wait_On_Multi_Channel_Comms_Failure = 7,
    Wait_On_Multi_Channel_Timer_Failure = 8,
    Invalid_Wait_On_Multi_Channel_Param = 9,
};

// Being an array type, it is passed by pointer, which keeps the size of six in the signature.
typedef std::uint16_t VC_Set_Type[6];

// A negative length is refused before the buffer is looked at. A null buffer is accepted only with
// length 0.
void Send_Message_Non_Blocking(int VC_ID, void* Msg_Buffer, int Msg_Length,
                               SMNB_Status_Type* Status);
//! \brief As Send_Message_Non_Blocking, for a datagram given in two parts: `Head_Length`
//! bytes at `Head` followed by `Body_Length` bytes at `Body`, gathered by the send itself.
void Send_Message_Non_Blocking_Parts(int VC_ID, const void* Head, int Head_Length, const void* Body,
                                     int Body_Length, SMNB_Status_Type* Status);
// One call delivers one datagram. Msg_Length is written only together with
// Blocking_Message_Received_OK, so read Status first.
void Receive_Message(int VC_ID, void* Msg_Buffer, int Msg_Length_Available, Time_Type Timeout,
                     int* Msg_Length, RM_Status_Type* Status);

void Send_Message(int VC_ID, void* Msg_Buffer, int Msg_Length, Time_Type Timeout,
                  SM_Status_Type* Status);
void Receive_Message_Non_Blocking(int VC_ID, void* Msg_Buffer, int Msg_Length_Available,
                                  int* Msg_Length, RMNB_Status_Type* Status);
void Wait_On_Multi_Channel(std::uint16_t* VC_Set_In, int Min_VCs_To_Receive, Time_Type Timeout,
                           VC_Set_Type* VC_Set_Out, WOMC_Status_Type* Status);

//! \brief Opens the sockets, sets the peer addresses, then sets up the timer signal
//! machinery.  Called first of all by main.
void posix_apos_binding__Initialise(void);

// Timeout is ignored and the wait is unbounded. Received_Blocking_Timeout therefore reports a
// failed recvfrom, returned after a one-second pause, and the caller may simply call again.
void Receive_Message_POSIX(int VC_ID, void* Msg_Buffer, int Msg_Length_Available, Time_Type Timeout,
                           int* Msg_Length, RM_Status_Type* Status);
void Send_Message_Non_Blocking_POSIX(int vc_id, void* Msg_Buffer, int Msg_Length,
                                     SMNB_Status_Type* Status);
