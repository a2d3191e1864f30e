// Values the peers keep per client PD, one each in the order of deployment::clients, and the
// clients' names as the peers write them in their texts.
#pragma once

#include <array>
#include <string>

#include "deployment_table.h"

namespace peer {

inline constexpr int CLIENT_COUNT = deployment::CLIENT_COUNT;

template <typename T>
using PerClient = std::array<T, CLIENT_COUNT>;

//! \brief `value` for every client.
template <typename T>
constexpr PerClient<T> per_client(const T& value) {
    PerClient<T> all{};
    all.fill(value);
    return all;
}

//! \brief One port of every client from the deployment table, e.g.
//! `ports_of(&deployment::ClientPd::PORT_DBSERVER_TX)`.
constexpr PerClient<int> ports_of(int deployment::ClientPd::*port) {
    PerClient<int> all{};
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        all[c] = deployment::clients[c].*port;
    }
    return all;
}

//! \brief The clients' PD names as a list in words: "pdAlpha and pdBravo", "pdAlpha, pdBravo
//! and pdCharlie".
std::string client_names_text();

}  // namespace peer
