// Writes a deterministic stand-in firmware image for the demo catalogue: a short text
// header naming the model and revision, then a repeating byte pattern, SIZE bytes in all.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_demo_image OUTPUT SIZE MODEL REVISION\n");
    return 1;
  }
  const long size = std::strtol(argv[2], nullptr, 10);
  if (size <= 0) return 1;
  std::vector<unsigned char> image(static_cast<size_t>(size));
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>((i * 131 + i / 512) & 0xFF);
  const std::string header = std::string("COBALTIX DEMO FIRMWARE\n") + argv[3] + "\n" + argv[4] + "\n";
  for (size_t i = 0; i < header.size() && i < image.size(); ++i) image[i] = static_cast<unsigned char>(header[i]);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
