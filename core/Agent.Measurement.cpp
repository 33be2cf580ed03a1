#include "core/Agent.Measurement.h"

#include "secure/Agent.Strings.h"

namespace ostrel {

TMeasurementFactory MeasurementFactory;

TMeasurement::TMeasurement(std::string Id, TEmitProc Emit)
    : FId(std::move(Id)), FEmit(std::move(Emit)) {}

TMeasurement::~TMeasurement() { WaitFor(); }

void TMeasurement::Execute() {
  SetCurrentName("Messung " + FId);
  // The final line is chosen inside the try and sent outside it, so that a
  // failing sink can never lead to a second final line.
  std::string Final;
  try {
    Run();
    // Looked at only now: a cancel that came after Run's last work still
    // counts as a cancel.
    Final = DoneEvent(FId, IsCancelled() ? kCancelledMessage : "");
  } catch (const EAgentError& E) {
    Final = ErrorEvent(FId, E.what());
  } catch (...) {
    Final = ErrorEvent(FId, UiText(TextInternalError));
  }
  FEnded.store(true, std::memory_order_release);
  EmitLine(Final);
}

}  // namespace ostrel
