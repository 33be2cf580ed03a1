#pragma once
// Arranges for the system's DNS-SD service to be unreachable in this test
// process, before anything has bound it. False when that cannot be arranged,
// so that the test is skipped rather than meeting a working service.
namespace ostrel {

bool CutOffSystemDnsSd();

}  // namespace ostrel
