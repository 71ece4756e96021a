file(REMOVE_RECURSE
  "libclockcore.a"
)
