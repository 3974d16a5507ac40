/*
 * Implements the connect and disconnect sequence and the client list. SetConnected runs the events
 * and notifies clients through SendConnectEvent, and Loaded applies a value remembered during
 * loading. Clients are matched by dataset address, so registering a dataset twice replaces its
 * callback.
 */
#include "framework/connection.h"

#include <algorithm>

namespace vln::db {

void TCustomConnection::SetConnected(bool value) {
  // Only the last value requested while loading is kept, so a later false cancels an earlier true.
  if (ComponentState().Contains(csLoading)) {
    streamedConnected_ = value;
    return;
  }
  if (value == GetConnected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect();
    connected_ = true;
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    // Clients hear false while the connection is still up, before DoDisconnect runs.
    SendConnectEvent(false);
    DoDisconnect();
    connected_ = false;
    if (AfterDisconnect) AfterDisconnect(*this);
  }
}

void TCustomConnection::Loaded() {
  if (streamedConnected_) {
    // Cleared first so the remembered value is applied only once.
    streamedConnected_ = false;
    SetConnected(true);
  }
}

void TCustomConnection::RegisterClient(TDataSet& dataset, std::function<void(bool)> onConnectChange) {
  for (Client& c : clients_)
    if (c.dataset == &dataset) {
      c.onConnectChange = std::move(onConnectChange);
      return;
    }
  clients_.push_back({&dataset, std::move(onConnectChange)});
}

void TCustomConnection::UnRegisterClient(TDataSet& dataset) {
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [&](const Client& c) { return c.dataset == &dataset; }),
                 clients_.end());
}

void TCustomConnection::SendConnectEvent(bool connecting) {
  // Iterates a copy so a callback can register or unregister clients without breaking the loop; a
  // client removed during the loop is still called this time.
  std::vector<Client> clients = clients_;
  for (const Client& c : clients)
    if (c.onConnectChange) c.onConnectChange(connecting);
}

}  // namespace vln::db
