// Bounded queue of fixed-size messages between the threads of a PD: a ring of slots in one
// block, a count semaphore that receivers sleep on and an access semaphore over the ring.
#include "message_queue.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "apos_semaphores.h"
#include "ecoaLog.h"

namespace {

// Every caller passes exactly the slot size; a longer copy would overrun a slot or the
// caller's buffer, so it is refused before anything is taken from the queue.
bool length_fits(const Message_Queue_Type* q, const void* address, int length) {
    return length >= 0 && length <= q->Message_Length && (address != nullptr || length == 0);
}

void advance(const Message_Queue_Type* q, unsigned char** pointer) {
    unsigned char* lastSlot =
        q->Message_Store + static_cast<std::ptrdiff_t>(q->Queue_Length - 1) * q->Message_Length;
    if (*pointer < lastSlot) {
        *pointer += q->Message_Length;
    } else {
        *pointer = q->Message_Store;
    }
}

}  // namespace

void Create_Message_Queue(int Queue_Length, int Message_Length, Message_Queue_ID_Type* QID,
                          Create_Message_Queue_Status_Type* Create_Message_Queue_Status) {
    *QID = nullptr;
    *Create_Message_Queue_Status = Create_Message_Queue_Failed;

    Message_Queue_Type* q =
        static_cast<Message_Queue_Type*>(std::malloc(sizeof(Message_Queue_Type)));
    if (q == nullptr) {
        logGenericContainerLevelLine("Create_Message_Queue - ERROR qPtr <= 0\n");
        return;
    }
    // A queue without a slot, or with empty slots, has no store.
    unsigned char* store = nullptr;
    if (Queue_Length > 0 && Message_Length > 0) {
        store = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(Queue_Length) *
                                                        static_cast<std::size_t>(Message_Length)));
    }
    if (store == nullptr) {
        logGenericContainerLevelLine("Create_Message_Queue - ERROR qData <= 0\n");
        std::free(q);
        return;
    }

    // Semaphore rows cannot be given back, so a failure here releases only the memory.
    Create_Semaphore_Status_Type semStatus;
    Create_Semaphore(0, Queue_Length, Queuing_Discipline_FIFO, &q->Count_Semaphore, &semStatus);
    if (semStatus != Create_Semaphore_OK) {
        logGenericContainerLevelLine("Create_Message_Queue - ERROR count semaphore - %d\n",
                                     static_cast<int>(semStatus));
        std::free(store);
        std::free(q);
        return;
    }
    Create_Semaphore(1, 1, Queuing_Discipline_FIFO, &q->Access_Semaphore, &semStatus);
    if (semStatus != Create_Semaphore_OK) {
        logGenericContainerLevelLine("Create_Message_Queue - ERROR access semaphore - %d\n",
                                     static_cast<int>(semStatus));
        std::free(store);
        std::free(q);
        return;
    }

    q->Count = 0;
    q->Queue_Length = Queue_Length;
    q->Message_Length = Message_Length;
    q->Read_Pointer = store;
    q->Write_Pointer = store;
    q->Message_Store = store;

    *QID = q;
    *Create_Message_Queue_Status = Create_Message_Queue_OK;
}

void Delete_Message_Queue(Message_Queue_ID_Type QID,
                          Delete_Message_Queue_Status_Type* Delete_Message_Queue_Status) {
    *Delete_Message_Queue_Status = Delete_Message_Queue_Failed;
    if (QID == nullptr) {
        return;
    }
    Message_Queue_Type* q = static_cast<Message_Queue_Type*>(QID);

    // Semaphores are never deleted, so this step always ends the delete with the queue
    // intact and usable; the release below is kept for a layer whose semaphores can go.
    Delete_Semaphore_Status_Type semStatus;
    Delete_Semaphore(q->Count_Semaphore, &semStatus);
    if (semStatus != Delete_Semaphore_OK) {
        *Delete_Message_Queue_Status = Delete_Message_Queue_OK;
        return;
    }
    Delete_Semaphore(q->Access_Semaphore, &semStatus);
    if (semStatus != Delete_Semaphore_OK) {
        return;
    }
    std::free(q->Message_Store);
    std::free(q);
    *Delete_Message_Queue_Status = Delete_Message_Queue_OK;
}

void Send_Message_Queue(Message_Queue_ID_Type QID, void* Message_Address, int Message_Length,
                        Send_Message_Queue_Status_Type* Send_Message_Queue_Status) {
    *Send_Message_Queue_Status = Send_Message_Queue_Failed;
    Message_Queue_Type* q = static_cast<Message_Queue_Type*>(QID);
    if (q == nullptr || !length_fits(q, Message_Address, Message_Length)) {
        return;
    }

    Wait_For_Semaphore_Status_Type waitStatus;
    Wait_For_Semaphore_Forever(q->Access_Semaphore, &waitStatus);
    if (waitStatus != Wait_For_Semaphore_OK) {
        logGenericContainerLevelLine("Send_Message_Queue - Wait for access semaphore failed - %d\n",
                                     static_cast<int>(waitStatus));
        return;
    }
    // A full queue refuses the message at once, without a line.
    bool stored = false;
    if (q->Count < q->Queue_Length) {
        std::memcpy(q->Write_Pointer, Message_Address, static_cast<std::size_t>(Message_Length));
        advance(q, &q->Write_Pointer);
        q->Count += 1;
        stored = true;
    }
    Post_Semaphore_Status_Type postStatus;
    Post_Semaphore(q->Access_Semaphore, &postStatus);
    if (!stored) {
        return;
    }
    // Posted once the ring is released: the receiver it wakes takes the ring at once instead
    // of waking into a held lock and sleeping again.  Every count posted stands for a
    // message already in the ring, so the count never runs ahead of the ring.
    Post_Semaphore(q->Count_Semaphore, &postStatus);
    if (postStatus == Post_Semaphore_OK) {
        *Send_Message_Queue_Status = Send_Message_Queue_OK;
    }
}

void Receive_Message_Queue(Message_Queue_ID_Type QID, void* Buffer_Address, int Buffer_Length,
                           Receive_Message_Queue_Status_Type* Receive_Message_Queue_Status) {
    *Receive_Message_Queue_Status = Receive_Message_Queue_Failed;
    Message_Queue_Type* q = static_cast<Message_Queue_Type*>(QID);
    if (q == nullptr || !length_fits(q, Buffer_Address, Buffer_Length)) {
        return;
    }

    Wait_For_Semaphore_Status_Type waitStatus;
    Wait_For_Semaphore_Forever(q->Count_Semaphore, &waitStatus);
    if (waitStatus != Wait_For_Semaphore_OK) {
        logGenericContainerLevelLine(
            "Receive_Message_Queue - Wait for count semaphore failed - %d\n",
            static_cast<int>(waitStatus));
        return;
    }
    Wait_For_Semaphore_Forever(q->Access_Semaphore, &waitStatus);
    if (waitStatus != Wait_For_Semaphore_OK) {
        logGenericContainerLevelLine(
            "Receive_Message_Queue - Wait for access semaphore failed - %d\n",
            static_cast<int>(waitStatus));
        return;
    }
    std::memcpy(Buffer_Address, q->Read_Pointer, static_cast<std::size_t>(Buffer_Length));
    advance(q, &q->Read_Pointer);
    q->Count -= 1;

    Post_Semaphore_Status_Type postStatus;
    Post_Semaphore(q->Access_Semaphore, &postStatus);
    if (postStatus == Post_Semaphore_OK) {
        *Receive_Message_Queue_Status = Receive_Message_Queue_OK;
    }
}

int Get_Queue_Size(Message_Queue_ID_Type QID) {
    Message_Queue_Type* q = static_cast<Message_Queue_Type*>(QID);
    if (q == nullptr) {
        return 0;
    }
    Wait_For_Semaphore_Status_Type waitStatus;
    Wait_For_Semaphore_Forever(q->Access_Semaphore, &waitStatus);
    if (waitStatus != Wait_For_Semaphore_OK) {
        logGenericContainerLevelLine("Get_Queue_Size - Wait for access semaphore failed - %d\n",
                                     static_cast<int>(waitStatus));
        return 0;
    }
    const int count = q->Count;
    Post_Semaphore_Status_Type postStatus;
    Post_Semaphore(q->Access_Semaphore, &postStatus);
    return count;
}
