// The PNG encoder is stb_image_write's; its implementation is compiled here and nowhere else.
#include "insight/mappicture.h"
#include "platform/platform.h"

#include <fstream>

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

bool WritePng(const Picture& picture, const std::string& strPath) {
    std::ofstream file(platform::PathFromUtf8(strPath), std::ios::binary | std::ios::trunc);
    if (!file) {
        return false;
    }
    auto write = [](void* pContext, void* pData, int nSize) {
        static_cast<std::ofstream*>(pContext)->write(static_cast<const char*>(pData), nSize);
    };
    const int nWidth = static_cast<int>(picture.nWidth);
    if (stbi_write_png_to_func(write, &file, nWidth, static_cast<int>(picture.nHeight), 3,
                               picture.rgb.data(), nWidth * 3) == 0) {
        return false;
    }
    file.close();
    return static_cast<bool>(file);
}

} // namespace toravel::insight
