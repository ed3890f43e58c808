#define STB_IMAGE_IMPLEMENTATION
#include "support/stbimage.h"
