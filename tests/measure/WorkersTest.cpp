// The measurement factory: which command makes which measurement.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "measure/Agent.Workers.h"
#include "measure/Agent.Arp.h"
#include "measure/Agent.Trace.h"
#include "tests/support/LineSink.h"

namespace ostrel {
namespace {

// Builds a trace request with the id "t1" that the first test's Id check expects.
TAgentRequest TraceRequest(const std::string& Host) {
  TAgentRequest Request;
  Request.Id = "t1";
  Request.Cmd = "trace";
  Request.Host = Host;
  return Request;
}


TEST(Workers, CreatesTheMeasurementOfTheCommand) {
  TLineSink Sink;
  TAgentRequest Request = TraceRequest("target.test");
  const std::unique_ptr<TMeasurement> Trace = CreateMeasurement(Request, Sink.Proc());
  EXPECT_NE(dynamic_cast<TTraceMeasurement*>(Trace.get()), nullptr);
  EXPECT_EQ(Trace->Id(), "t1");

  // The same Request is reused, so Id and Host carry over from the trace and only Cmd and Network
  // change.
  Request.Cmd = "arp";
  Request.Network = "192.0.2.0/24";
  const std::unique_ptr<TMeasurement> Arp = CreateMeasurement(Request, Sink.Proc());
  EXPECT_NE(dynamic_cast<TArpMeasurement*>(Arp.get()), nullptr);

  // Matching is exact and case-sensitive, so other capitals, a trailing space, the empty string
  // and commands without a measurement all give nullptr.
  for (const char* Cmd : {"Trace", "ARP", "TRACE", "hello", "cancel", "", "trace "}) {
    Request.Cmd = Cmd;
    EXPECT_EQ(CreateMeasurement(Request, Sink.Proc()), nullptr) << Cmd;
  }
  // Created, never started: nothing was emitted.
  EXPECT_TRUE(Sink.Lines().empty());
}

TEST(Workers, RegistrationFillsAndClearsTheFactory) {
  // Expects no earlier test to have left the global factory set; this test unregisters at its end
  // so later tests start empty too.
  ASSERT_FALSE(MeasurementFactory);
  RegisterMeasurementFactory();
  ASSERT_TRUE(MeasurementFactory);
  TLineSink Sink;
  const std::unique_ptr<TMeasurement> Trace = MeasurementFactory(TraceRequest("target.test"), Sink.Proc());
  EXPECT_NE(dynamic_cast<TTraceMeasurement*>(Trace.get()), nullptr);
  UnregisterMeasurementFactory();
  EXPECT_FALSE(MeasurementFactory);
}

}  // namespace
}  // namespace ostrel
