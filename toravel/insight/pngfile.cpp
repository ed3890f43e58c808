// The PNG encoder is stb_image_write's; its implementation is compiled here and nowhere else.
#include "insight/mappicture.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wconversion"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace toravel::insight {

bool EncodePng(const Picture& picture, std::vector<std::uint8_t>& png) {
    png.clear();
    auto append = [](void* pContext, void* pData, int nSize) {
        auto& bytes = *static_cast<std::vector<std::uint8_t>*>(pContext);
        const auto* pBytes = static_cast<const std::uint8_t*>(pData);
        bytes.insert(bytes.end(), pBytes, pBytes + nSize);
    };
    const int nWidth = static_cast<int>(picture.nWidth);
    return stbi_write_png_to_func(append, &png, nWidth, static_cast<int>(picture.nHeight), 3,
                                  picture.rgb.data(), nWidth * 3) != 0;
}

} // namespace toravel::insight
