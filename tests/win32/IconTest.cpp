// The stub's icon resource is the program's icon: the picture of
// ui/AppIcon.cpp, 32x32 in 16 colours, transparent where the picture is.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <vector>

#include "WinFiles.h"
#include "WinTestFiles.h"
#include "gui/win32/Resources.h"
#include "ui/AppIcon.h"

namespace {

// The classic 16-colour palette, as 0xRRGGBB.
constexpr std::array<std::uint32_t, 16> Palette{0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                                0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                                0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The icon image as an .ico file stores it: the bitmap header, the palette,
// the 4-bit colour rows and the 1-bit transparency rows, bottom row first.
std::vector<unsigned char> EncodeIcon(const gui::Icon& icon) {
  std::vector<unsigned char> image;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto put16 = [&](std::uint16_t v) {
    image.push_back(static_cast<unsigned char>(v));
    image.push_back(static_cast<unsigned char>(v >> 8));
  };
  put32(40), put32(32), put32(64), put16(1), put16(4), put32(0), put32(32 * 16 + 32 * 4), put32(0), put32(0);
  put32(16), put32(0);
  for (std::uint32_t c : Palette) put32(c);  // blue, green, red, 0
  auto index = [&](std::uint32_t argb) {
    for (std::size_t i = 0; i < Palette.size(); ++i)
      if (Palette[i] == (argb & 0xFFFFFF)) return static_cast<unsigned char>(i);
    ADD_FAILURE() << std::hex << argb << " is not one of the 16 colours";
    return static_cast<unsigned char>(0);
  };
  for (int y = 31; y >= 0; --y)
    for (int x = 0; x < 32; x += 2) {
      const auto pixel = [&](int at) {
        const std::uint32_t argb = icon.Pixels[static_cast<std::size_t>(y * 32 + at)];
        return argb >> 24 == 0 ? static_cast<unsigned char>(0) : index(argb);
      };
      image.push_back(static_cast<unsigned char>(pixel(x) << 4 | pixel(x + 1)));
    }
  for (int y = 31; y >= 0; --y) {
    std::uint32_t mask = 0;
    for (int x = 0; x < 32; ++x)
      mask = mask << 1 | (icon.Pixels[static_cast<std::size_t>(y * 32 + x)] >> 24 == 0 ? 1u : 0u);
    for (int shift = 24; shift >= 0; shift -= 8) image.push_back(static_cast<unsigned char>(mask >> shift));
  }
  return image;
}

TEST(StubIcon, IsTheProgramsPicture) {
  const std::string stub = wintest::BesideThisProgram("selfbuild-stub.exe").string();
  HMODULE module = ::LoadLibraryExA(stub.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module) << stub;
  // The group names its one picture; the picture is the image part of the .ico.
  HRSRC group = ::FindResourceA(module, MAKEINTRESOURCEA(IDI_APP_ICON), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
  ASSERT_TRUE(group);
  const auto* entries = static_cast<const unsigned char*>(::LockResource(::LoadResource(module, group)));
  ASSERT_EQ(entries[4] | entries[5] << 8, 1) << "one picture";
  const int id = entries[6 + 12] | entries[6 + 13] << 8;
  HRSRC picture = ::FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3));  // RT_ICON
  ASSERT_TRUE(picture);
  const auto* bytes = static_cast<const unsigned char*>(::LockResource(::LoadResource(module, picture)));
  const std::vector<unsigned char> stored(bytes, bytes + ::SizeofResource(module, picture));
  const std::vector<unsigned char> expected = EncodeIcon(AppIcon());
  ::FreeLibrary(module);
  if (stored != expected) {
    // What src/stub/AppIcon.ico should hold after a change of the picture.
    const auto path = wintest::BesideThisProgram("AppIcon.ico");
    std::ofstream ico(path, std::ios::binary);
    const unsigned char head[22] = {0, 0, 1, 0, 1, 0, 32, 32, 16, 0, 1, 0, 4, 0,
                                    static_cast<unsigned char>(expected.size()),
                                    static_cast<unsigned char>(expected.size() >> 8), 0, 0, 22, 0, 0, 0};
    ico.write(reinterpret_cast<const char*>(head), sizeof head);
    ico.write(reinterpret_cast<const char*>(expected.data()), static_cast<std::streamsize>(expected.size()));
    FAIL() << "the icon resource is not the picture of AppIcon(); the right icon file is " << path.string();
  }
}

}  // namespace
