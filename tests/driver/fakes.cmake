# The fake line and PC/SC table of the driver's unit tests; the fuzz tree includes this file too,
# so both build the same target.
add_library(skerrick_fake STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_serial.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/fake_pcsc.cpp)
target_include_directories(skerrick_fake PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(skerrick_fake PUBLIC skerrick_objects rf_card)
