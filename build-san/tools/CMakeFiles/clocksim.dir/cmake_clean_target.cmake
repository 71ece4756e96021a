file(REMOVE_RECURSE
  "libclocksim.a"
)
