file(REMOVE_RECURSE
  "libclockui.a"
)
