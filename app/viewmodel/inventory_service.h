#pragma once

// The host-inventory scheduler on its own serial queue ("org.velk.host-inventory"), behind
// the dashboard's interface: start and stop are handed to that queue, where the scheduler
// expects them.

#include <memory>
#include <string>

#include "app/inventory/host_inventory_scheduler.h"
#include "app/viewmodel/dashboard_services.h"
#include "platform/exec/serial_queue.h"

namespace velk::app::viewmodel {

class HostInventoryService final : public InventoryScheduling {
 public:
  // `helperSocket`: where the inventory helper listens (from its bundle).
  explicit HostInventoryService(std::string helperSocket);
  // Stops the timers on the queue and destroys the scheduler there, then joins the queue.
  ~HostInventoryService() override;

  void start(Sink sink) override;
  void stop() override;

 private:
  std::unique_ptr<platform::SerialQueue> queue_;
  std::unique_ptr<inventory::HostInventoryScheduler> scheduler_;
};

}  // namespace velk::app::viewmodel
