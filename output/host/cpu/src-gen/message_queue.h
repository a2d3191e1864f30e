// Bounded queue of fixed-size messages between threads: a ring of slots guarded by a count
// semaphore and an access semaphore.  A full queue refuses a send at once.
#pragma once

typedef void* Message_Queue_ID_Type;

struct Message_Queue_Type {
    int Count_Semaphore;   // messages that receivers may take
    int Access_Semaphore;  // lock over the fields below
    int Count;
    int Queue_Length;
    int Message_Length;
    unsigned char* Read_Pointer;
    unsigned char* Write_Pointer;
    unsigned char* Message_Store;
};

enum Create_Message_Queue_Status_Type : int {
    Create_Message_Queue_OK = 0,
    Create_Message_Queue_Failed = 1
};
enum Delete_Message_Queue_Status_Type : int {
    Delete_Message_Queue_OK = 0,
    Delete_Message_Queue_Failed = 1
};
enum Send_Message_Queue_Status_Type : int {
    Send_Message_Queue_OK = 0,
    Send_Message_Queue_Failed = 1
};
enum Receive_Message_Queue_Status_Type : int {
    Receive_Message_Queue_OK = 0,
    Receive_Message_Queue_Failed = 1
};

void Create_Message_Queue(int Queue_Length, int Message_Length, Message_Queue_ID_Type* QID,
                          Create_Message_Queue_Status_Type* Create_Message_Queue_Status);
void Delete_Message_Queue(Message_Queue_ID_Type QID,
                          Delete_Message_Queue_Status_Type* Delete_Message_Queue_Status);
void Send_Message_Queue(Message_Queue_ID_Type QID, void* Message_Address, int Message_Length,
                        Send_Message_Queue_Status_Type* Send_Message_Queue_Status);
void Receive_Message_Queue(Message_Queue_ID_Type QID, void* Buffer_Address, int Buffer_Length,
                           Receive_Message_Queue_Status_Type* Receive_Message_Queue_Status);
int Get_Queue_Size(Message_Queue_ID_Type QID);
