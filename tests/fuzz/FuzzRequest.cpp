// Fuzz target for request lines: ParseRequest on arbitrary bytes, then the
// parsed fields and the raw bytes through JsonQuote and every event builder.
//
// Properties checked:
// - a valid request has a non-empty id and cmd, and all its texts are valid
//   UTF-8;
// - the fields written back as a request line with JsonQuote parse into the
//   same request;
// - every event line is valid UTF-8 and well-formed JSON, whatever bytes its
//   texts hold, and a valid UTF-8 text survives JsonQuote unchanged;
// - FormatRtt gives a plain JSON number within half a thousandth of a value.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/Agent.Protocol.h"

namespace {

using namespace ostrel;

void Check(bool Condition, const char* What) {
  if (!Condition) {
    std::fprintf(stderr, "fuzz_request: %s\n", What);
    std::abort();
  }
}

// Decodes code point by code point, independently of the agent's own check:
// shortest form only, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view Text) {
  std::size_t Pos = 0;
  while (Pos < Text.size()) {
    const unsigned char Lead = static_cast<unsigned char>(Text[Pos]);
    std::size_t Length;
    char32_t CodePoint;
    if (Lead < 0x80) {
      Length = 1;
      CodePoint = Lead;
    } else if ((Lead & 0xE0) == 0xC0) {
      Length = 2;
      CodePoint = Lead & 0x1F;
    } else if ((Lead & 0xF0) == 0xE0) {
      Length = 3;
      CodePoint = Lead & 0x0F;
    } else if ((Lead & 0xF8) == 0xF0) {
      Length = 4;
      CodePoint = Lead & 0x07;
    } else {
      return false;
    }
    if (Text.size() - Pos < Length)
      return false;
    for (std::size_t I = 1; I < Length; ++I) {
      const unsigned char Next = static_cast<unsigned char>(Text[Pos + I]);
      if ((Next & 0xC0) != 0x80)
        return false;
      CodePoint = (CodePoint << 6) | (Next & 0x3F);
    }
    static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (CodePoint < kShortest[Length] || CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF))
      return false;
    Pos += Length;
  }
  return true;
}

// An event line is an object starting with "event" and "id"; put a request's
// own id and cmd in front, and the parser accepts it exactly when the event
// line is well-formed JSON in valid UTF-8.
void CheckEventLine(const std::string& Line) {
  Check(IsUtf8(Line), "event line is not valid UTF-8");
  Check(Line.rfind("{\"event\":\"", 0) == 0, "event line does not start with the event member");
  TAgentRequest Request;
  Check(ParseRequest(R"({"id":"i","cmd":"c",)" + Line.substr(1), Request), "event line is not well-formed JSON");
}

void CheckQuote(std::string_view Text) {
  const std::string Quoted = JsonQuote(Text);
  Check(IsUtf8(Quoted), "JsonQuote gave invalid UTF-8");
  TAgentRequest Request;
  Check(ParseRequest(R"({"cmd":"c","id":"i","host":)" + Quoted + "}", Request), "JsonQuote gave no JSON string");
  if (IsUtf8(Text))
    Check(Request.Host == Text, "JsonQuote changed a valid text");
}

void CheckRtt(double Value) {
  const std::string Text = FormatRtt(Value);
  TAgentRequest Request;
  Check(ParseRequest(R"({"id":"i","cmd":"c","host":)" + Text + "}", Request), "FormatRtt gave no JSON number");
  Check(Request.Host == Text, "FormatRtt text is more than a number");
  const std::size_t Point = Text.find('.');
  Check(Point != std::string::npos && Text.find_first_of("eE") == std::string::npos, "FormatRtt not plain");
  const std::size_t Decimals = Text.size() - Point - 1;
  Check(Decimals >= 1 && Decimals <= 3 && (Decimals == 1 || Text.back() != '0'), "FormatRtt decimals");
  double Written = 0.0;
  std::from_chars(Text.data(), Text.data() + Text.size(), Written);
  // Rounding works on the shortest decimal form, which may lie up to half a
  // unit in the last place away from the double itself.
  const double Magnitude = std::fabs(Value);
  if (std::isfinite(Value) && Magnitude < 1e12)
    Check(std::fabs(Written - Value) <= 0.0005 + 2 * (std::nextafter(Magnitude, 1e300) - Magnitude),
          "FormatRtt rounds too far");
}

double DoubleAt(const std::uint8_t* Data, std::size_t Size, std::size_t Offset) {
  unsigned char Bytes[sizeof(double)] = {};
  for (std::size_t I = 0; I < sizeof Bytes && Offset + I < Size; ++I)
    Bytes[I] = Data[Offset + I];
  double Value;
  std::memcpy(&Value, Bytes, sizeof Value);
  return Value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);

  TAgentRequest Request;
  const bool Valid = ParseRequest(Bytes, Request);
  const std::string Texts[] = {Request.Id, Request.Cmd, Request.Host, Request.Mode, Request.Network};
  if (Valid) {
    Check(!Request.Id.empty() && !Request.Cmd.empty(), "valid request without id or cmd");
    for (const std::string& Text : Texts)
      Check(IsUtf8(Text), "parsed text is not valid UTF-8");
    Check(Request.MaxHops >= -1000 && Request.MaxHops <= 1000 && Request.Queries >= -1000 && Request.Queries <= 1000,
          "integer out of range");

    std::string Line = "{\"id\":" + JsonQuote(Request.Id) + ",\"cmd\":" + JsonQuote(Request.Cmd) +
                       ",\"host\":" + JsonQuote(Request.Host) + ",\"mode\":" + JsonQuote(Request.Mode) +
                       ",\"network\":" + JsonQuote(Request.Network) + ",\"maxHops\":" +
                       std::to_string(Request.MaxHops) + ",\"queries\":" + std::to_string(Request.Queries) +
                       ",\"ipv6\":" + (Request.IPv6 ? "true" : "false") + "}";
    TAgentRequest Again;
    Check(ParseRequest(Line, Again), "written-back request is invalid");
    Check(Again.Id == Request.Id && Again.Cmd == Request.Cmd && Again.Host == Request.Host &&
              Again.Mode == Request.Mode && Again.Network == Request.Network && Again.MaxHops == Request.MaxHops &&
              Again.Queries == Request.Queries && Again.IPv6 == Request.IPv6,
          "written-back request differs");
  }

  // The raw bytes stand for any text a measurement might hand over, valid
  // UTF-8 or not.
  CheckQuote(Bytes);
  const std::string_view Half = Bytes.substr(0, Size / 2);
  const std::string_view Rest = Bytes.substr(Size / 2);

  THop Hop;
  Hop.Ttl = static_cast<std::int32_t>(Size > 0 ? Data[0] : 0) - 128;
  for (std::size_t Offset = 0; Offset < Size && Hop.Probes.size() < 4; Offset += sizeof(double)) {
    THopProbe Probe;
    Probe.Answered = (Data[Offset] & 1) != 0;
    Probe.Address = std::string(Half);
    Probe.Rtt = DoubleAt(Data, Size, Offset);
    Probe.Flag = Hop.Probes.size() % 2 == 0 ? std::string(Rest) : std::string();
    CheckRtt(Probe.Rtt);
    Hop.Probes.push_back(Probe);
  }

  std::vector<TArpEntry> Entries(2);
  Entries[0] = {std::string(Half), std::string(Rest), std::string(Bytes), true, 0};
  Entries[1] = {Request.Id, Request.Mode, "", false, 0};

  const std::string Lines[] = {
      HelloEvent(Request.Id, Half, Rest),
      TargetEvent(Bytes, Request.Host, Half),
      HopEvent(Request.Id, Hop),
      NameEvent(Half, Rest, Bytes, Hop.Ttl),
      ArpEvent(Request.Id, Entries),
      DoneEvent(Bytes, Request.Cmd),
      DoneEvent(Request.Id, ""),
      ErrorEvent(Rest, Half),
  };
  for (const std::string& Line : Lines)
    CheckEventLine(Line);
  return 0;
}
