/*
 * Keeps the scheduler on one serial queue: start, stop and the final deletion are jobs that carry
 * a raw scheduler pointer, and they are sound only because the queue runs them in the order they
 * were posted.
 */
#include "app/viewmodel/inventory_service.h"

#include <future>

namespace velk::app::viewmodel {

namespace {

std::shared_ptr<inventory::InventoryHelperClient> helperClient(std::string socket) {
  inventory::HelperClientOptions options;
  options.socket_path = std::move(socket);
  return std::make_shared<inventory::InventoryHelperClient>(std::move(options));
}

}  // namespace

HostInventoryService::HostInventoryService(std::string helperSocket)
    : queue_(std::make_unique<platform::SerialQueue>("org.velk.host-inventory")),
      scheduler_(std::make_unique<inventory::HostInventoryScheduler>(
          *queue_, std::make_shared<inventory::HostInventoryCollector>(),
          helperClient(std::move(helperSocket)))) {}

HostInventoryService::~HostInventoryService() {
  // The scheduler must go on its queue so that no tick runs against a destroyed object.
  std::promise<void> done;
  // Ownership passes to the job below, which deletes the scheduler after the jobs posted earlier
  // with this same pointer.
  auto* scheduler = scheduler_.release();
  queue_->post([scheduler, &done] {
    scheduler->stop();
    delete scheduler;
    done.set_value();
  });
  // The job refers to `done` on this stack frame, so the frame must stay until it is set. The
  // destructor must not run on the queue itself, or the wait would block its own job.
  done.get_future().wait();
  queue_.reset();
}

void HostInventoryService::start(Sink sink) {
  auto* scheduler = scheduler_.get();
  queue_->post(
      [scheduler, sink = std::move(sink)]() mutable { scheduler->start(std::move(sink)); });
}

void HostInventoryService::stop() {
  auto* scheduler = scheduler_.get();
  queue_->post([scheduler] { scheduler->stop(); });
}

}  // namespace velk::app::viewmodel
