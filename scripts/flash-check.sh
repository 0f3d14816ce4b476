# Sourced by the demo scripts: expect_flash IMAGE FLASH compares the node's
# flash with the image it was sent. The node's flash holds the image behind
# its 4-byte header, padded with 0xFF to a multiple of 16 bytes.
expect_flash() {
  local image=$1 flash=$2 expected="$2.expected"
  tail -c +5 "$image" >"$expected"
  local size padding
  size=$(stat -c %s "$expected")
  padding=$(( (16 - size % 16) % 16 ))
  head -c "$padding" /dev/zero | tr '\0' '\377' >>"$expected"
  if cmp -s "$expected" "$flash"; then
    echo "The node's flash holds exactly the image ($(stat -c %s "$flash") bytes)."
  else
    echo "The node's flash differs from the image." >&2
    return 1
  fi
}
