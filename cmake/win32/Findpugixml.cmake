# pugixml for Windows, built from Debian's source package of the same version as the
# Linux build's libpugixml-dev.
set(SKIVORA_PUGIXML_SOURCE ${CMAKE_BINARY_DIR}/_deps/pugixml)
if(NOT EXISTS ${SKIVORA_PUGIXML_SOURCE}/src/pugixml.cpp)
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/fetch-pugixml.sh ${CMAKE_BINARY_DIR}/_deps
                    RESULT_VARIABLE SKIVORA_PUGIXML_FETCH)
    if(NOT SKIVORA_PUGIXML_FETCH EQUAL 0)
        message(FATAL_ERROR "Could not fetch pugixml's source: ${SKIVORA_PUGIXML_FETCH}")
    endif()
endif()
if(NOT TARGET pugixml::pugixml)
    add_library(skivora_pugixml STATIC ${SKIVORA_PUGIXML_SOURCE}/src/pugixml.cpp)
    target_include_directories(skivora_pugixml SYSTEM PUBLIC ${SKIVORA_PUGIXML_SOURCE}/src)
    # Not our code: its warnings must not fail a build with warnings as errors.
    target_compile_options(skivora_pugixml PRIVATE -w)
    add_library(pugixml::pugixml ALIAS skivora_pugixml)
endif()
set(pugixml_FOUND TRUE)
