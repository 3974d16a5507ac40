// A connection component: connects and disconnects, with events, and keeps
// the list of datasets that use it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/component.h"

namespace vln::db {

class TDataSet;

class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(std::string name = {}) : TComponent(std::move(name)) {}
  // A concrete connection disconnects in its own destructor.
  ~TCustomConnection() override = default;

  bool Connected() const { return GetConnected(); }
  // Connecting runs BeforeConnect, DoConnect, the clients' notifications and
  // AfterConnect; disconnecting runs BeforeDisconnect, the notifications,
  // DoDisconnect and AfterDisconnect.  While loading, the value is only
  // remembered and applied by EndLoading.
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  // The datasets registered as clients, in registration order.
  int DataSetCount() const { return static_cast<int>(clients_.size()); }
  TDataSet& DataSets(int index) const { return *clients_.at(static_cast<std::size_t>(index)).dataset; }
  // A dataset registers while it uses the connection; the notification is
  // called with true after connecting and false before disconnecting.
  virtual void RegisterClient(TDataSet& dataset, std::function<void(bool connecting)> onConnectChange = {});
  virtual void UnRegisterClient(TDataSet& dataset);

  std::function<void(TCustomConnection&)> BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnected() const { return connected_; }
  void Loaded() override;
  void SendConnectEvent(bool connecting);

 private:
  struct Client {
    TDataSet* dataset;
    std::function<void(bool)> onConnectChange;
  };
  std::vector<Client> clients_;
  bool connected_ = false;
  bool streamedConnected_ = false;
};

}  // namespace vln::db
