// Runs a fuzz target over files instead of under libFuzzer: every argument is
// a file or a folder whose files (not its subfolders) are fed one by one to
// LLVMFuzzerTestOneInput, in name order. A failing input aborts the process.
// Fails when no input was found, so a wrong corpus path cannot pass unseen.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace {

bool RunFile(const std::filesystem::path& Path) {
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) {
    std::fprintf(stderr, "cannot read %s\n", Path.string().c_str());
    return false;
  }
  const std::vector<char> Bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t Inputs = 0;
  for (int I = 1; I < argc; ++I) {
    const std::filesystem::path Arg(argv[I]);
    std::vector<std::filesystem::path> Files;
    std::error_code Error;
    if (std::filesystem::is_directory(Arg, Error)) {
      for (const auto& Entry : std::filesystem::directory_iterator(Arg, Error))
        if (Entry.is_regular_file())
          Files.push_back(Entry.path());
      std::sort(Files.begin(), Files.end());
    } else {
      Files.push_back(Arg);
    }
    for (const auto& File : Files) {
      if (!RunFile(File))
        return 1;
      ++Inputs;
    }
  }
  if (Inputs == 0) {
    std::fprintf(stderr, "no inputs\n");
    return 1;
  }
  std::printf("%zu inputs passed\n", Inputs);
  return 0;
}
