# Windows maps case and compares names itself (LCMapStringEx, CompareStringEx): ICU is
# not used there, and the name the platform library links to is empty.
if(NOT TARGET ICU::uc)
    add_library(ICU::uc INTERFACE IMPORTED)
endif()
set(ICU_FOUND TRUE)
