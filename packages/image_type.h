#pragma once
// The image types of the five module slots. A package's type is also the row
// of its slot and of the main window's list.

inline constexpr int IMAGE_TYPE_COUNT = 5;

enum ImageType : int {
    IMAGE_BOOT = 0,           // router module
    IMAGE_APP = 1,            // router module
    IMAGE_CUSTOMIZATION = 2,  // router module
    IMAGE_FIRMWARE = 3,       // wireless module
    IMAGE_DASHBOARD = 4,      // wireless module
    IMAGE_UNKNOWN = 5,
};

// "BOOT", "APP", "customization", "firmware", "dashboard" or "unknown".
const char* ImageTypeName(ImageType type);
