# Core sources link no Qt; the shell sources are the Qt widgets and devices.
set(CLOCKCORE_SOURCES
  src/acquisition/frame_assembler.cpp
  src/acquisition/reading_decoder.cpp
  src/display/verdict.cpp
  src/display/channel_panel.cpp
  src/app/banner.cpp
)
set(CLOCKUI_SOURCES
)
