#pragma once
// The measurement factory: the one place that knows which measurement serves
// which command.
#include <memory>

#include "core/Agent.Measurement.h"

namespace ostrel {

// A new, not yet started measurement: TTraceMeasurement for "trace",
// TArpMeasurement for "arp", none for any other command (compared exactly,
// case included). Stateless; called by several sessions at once.
std::unique_ptr<TMeasurement> CreateMeasurement(const TAgentRequest& Request, TEmitProc Emit);

// Puts CreateMeasurement into MeasurementFactory. Called at program start,
// before the server can accept a request.
void RegisterMeasurementFactory();
// Empties MeasurementFactory again, at program end, after the server has
// stopped.
void UnregisterMeasurementFactory();

// The factory registered for as long as this lives: a program's entry point
// holds one around everything that may start a server.
class TMeasurementFactoryRegistration {
public:
  TMeasurementFactoryRegistration() { RegisterMeasurementFactory(); }
  ~TMeasurementFactoryRegistration() { UnregisterMeasurementFactory(); }
  TMeasurementFactoryRegistration(const TMeasurementFactoryRegistration&) = delete;
  TMeasurementFactoryRegistration& operator=(const TMeasurementFactoryRegistration&) = delete;
};

}  // namespace ostrel
