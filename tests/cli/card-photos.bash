# The photos of the fragmented-card scripts, sourced by them: crops of one
# noisy ImageMagick picture, of varied sizes.
#   base_picture FILE      makes the picture ($scale multiplies its sides)
#   small_photo N FILE     the Nth photo of the first filling
#   large_photo N FILE     the Nth, larger, photo written into the gaps
base_picture() {
  convert -seed 7 -size "$((1000 * scale))x$((800 * scale))" plasma:fractal -attenuate 0.4 +noise Gaussian "$1"
  base=$1
}
small_photo() {
  local i=$1
  convert "$base" -crop "$(((360 + i * 37 % 300) * scale))x$(((280 + i * 53 % 200) * scale))+$((i * 13 % 300 * scale))+$((i * 7 % 300 * scale))" \
    +repage -quality 85 "$2"
}
large_photo() {
  local j=$1
  convert "$base" -crop "$(((420 + j * 41 % 200) * scale))x$(((320 + j * 29 % 150) * scale))+$((j * 31 % 300 * scale))+$((j * 17 % 300 * scale))" \
    +repage -quality 88 "$2"
}
