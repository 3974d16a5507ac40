// The base of the framework's components: a name, and the loading and
// design-time states that decide whether setting a property acts at once.
#pragma once

#include <string>

#include "framework/sets.h"

namespace vln::db {

enum TComponentStateItem : std::uint8_t { csLoading, csDesigning, csDestroying };
using TComponentState = TSet<TComponentStateItem>;

class TComponent {
 public:
  explicit TComponent(std::string name = {}) : name_(std::move(name)) {}
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  TComponentState ComponentState() const { return state_; }
  void SetDesigning(bool on) { state_.Set(csDesigning, on); }

  // While a component is loaded from stored settings, properties that would
  // act (Active, Connected) are only remembered; EndLoading applies them
  // through Loaded().
  void BeginLoading() { state_.Include(csLoading); }
  void EndLoading() {
    state_.Exclude(csLoading);
    Loaded();
  }

 protected:
  virtual void Loaded() {}
  // Derived destructors mark the component before they tear it down.
  void SetDestroying() { state_.Include(csDestroying); }

 private:
  std::string name_;
  TComponentState state_;
};

}  // namespace vln::db
