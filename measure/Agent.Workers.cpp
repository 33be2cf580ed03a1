/*
 * Picks the measurement class for a request's command and installs or clears that choice as the
 * global MeasurementFactory.
 */
#include "measure/Agent.Workers.h"

#include "measure/Agent.Arp.h"
#include "measure/Agent.Trace.h"

namespace ostrel {

std::unique_ptr<TMeasurement> CreateMeasurement(const TAgentRequest& Request, TEmitProc Emit) {
  if (Request.Cmd == "trace") return std::make_unique<TTraceMeasurement>(Request, std::move(Emit));
  if (Request.Cmd == "arp") return std::make_unique<TArpMeasurement>(Request, std::move(Emit));
  return nullptr;
}

// A plain function pointer, so the factory keeps no state between sessions.
void RegisterMeasurementFactory() { MeasurementFactory = &CreateMeasurement; }

void UnregisterMeasurementFactory() { MeasurementFactory = nullptr; }

}  // namespace ostrel
