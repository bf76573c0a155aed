# The camera-files card of bench/media.sh (sourced, not run):
#
#   make_camera_files_card CORPUS WORK   prints the path of the card image
#
# Makes (once, cached as WORK/camera-files.img, with the SHA-256 and name of
# every file planted in WORK/camera-files.sha256) a 256 MiB FAT32 card (mkfs.fat,
# mtools) holding the photos and videos cameras, phones and photo tools
# write, then quick-formatted with mkfs.fat:
# - JPEGs of the camera photos of CORPUS as exiftool and ImageMagick rewrite
#   them (metadata removed, grey, a comment only, XMP only, IPTC only, an
#   ICC profile first, CMYK with Adobe's segment), with their tables
#   reordered (Huffman tables or the frame first), and their ends: a
#   Multi-Picture index (CIPA DC-007), CORPUS/corrupted.jpg (a second
#   picture 21 bytes after the first), Google's and Samsung's motion photos
#   (their published layouts, with an ffmpeg MP4);
# - films by ffmpeg of the brands cameras and phones write (mp41, mp42,
#   avc1, XAVC, iso4, M4V, CAEP, MSNV), QuickTime, a faststart MP4, 3GP and
#   3G2, a 130 MB QuickTime clip whose moov follows its mdat, and transport
#   streams: two 192-byte-packet clips back to back in one file (each
#   counted), and a plain 188-byte stream.
make_camera_files_card() {
  local corpus work=$2
  corpus=$(cd "$1" && pwd) || return 1
  local image="$work/camera-files.img"
  mkdir -p "$work"
  if [ ! -f "$image" ] || [ ! -f "$work/camera-files.sha256" ]; then
    echo "making $image ..." >&2
    local files="$work/camera-files"
    rm -rf "$files" "$image.tmp"
    mkdir -p "$files/card" "$files/make"
    (
      set -e
      cd "$files/make"
      local n=0 f
      for f in "$corpus"/Canon_40D.jpg "$corpus"/Nikon_D70.jpg "$corpus"/Pentax_K10D.jpg \
               "$corpus"/Sony_HDR-HC3.jpg "$corpus"/Kodak_CX7530.jpg; do
        n=$((n + 1))
        exiftool -q -all= -o "stripped-$n.jpg" "$f" 2>/dev/null
        convert "$f" -colorspace Gray "grey0-$n.jpg" && exiftool -q -all= -o "grey-$n.jpg" "grey0-$n.jpg"
        exiftool -q -all= -Comment='Harbour at dawn' -o "comment-$n.jpg" "$f" 2>/dev/null
        exiftool -q -all= -XMP:Title=Harbour -o "xmp-$n.jpg" "$f" 2>/dev/null
        exiftool -q -all= -IPTC:Keywords=harbour -o "iptc-$n.jpg" "$f" 2>/dev/null
        exiftool -q -b -ICC_Profile "$corpus/Canon_40D.jpg" > profile.icc
        exiftool -q -all= '-ICC_Profile<=profile.icc' -o "icc-$n.jpg" "$f" 2>/dev/null
        convert "$f" -colorspace CMYK "cmyk0-$n.jpg" && exiftool -q -all= -o "cmyk-$n.jpg" "cmyk0-$n.jpg"
        cp "$f" "camera-$n.jpg"
      done
      local clip="ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx264 -pix_fmt yuv420p"
      $clip motion.mp4
      exiftool -q -XMP-GCamera:MicroVideo=1 -XMP-GCamera:MicroVideoVersion=1 \
        "-XMP-GCamera:MicroVideoOffset=$(stat -c %s motion.mp4)" -o micro.jpg "$corpus/Canon_40D.jpg"
      local b
      for b in mp41 mp42 avc1 XAVC iso4 'M4V ' CAEP MSNV; do $clip -brand "$b" -f mp4 "../card/brand-${b// /}.mp4"; done
      $clip -f mov ../card/quicktime.mov
      $clip -movflags +faststart -f mp4 ../card/faststart.mp4
      $clip -f 3gp ../card/phone.3gp
      $clip -f 3g2 ../card/phone.3g2
      ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 570 -c:v rawvideo -pix_fmt rgb24 \
        -f mov ../card/long.mov
      ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440 -t 2 \
        -c:v libx264 -c:a aac -f mpegts -mpegts_m2ts_mode 1 first.mts
      ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -t 3 -c:v libx264 -f mpegts \
        -mpegts_m2ts_mode 1 second.mts
      ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -f mpegts ../card/plain.ts
      cat first.mts second.mts > ../card/clips.mts
      cp "$corpus/corrupted.jpg" ../card/second-picture.jpg
      python3 - <<'PY'
import glob, os, struct
def segments(j):
    p, out = 2, []
    while j[p + 1] != 0xDA:
        n = struct.unpack('>H', j[p + 2:p + 4])[0]
        out.append(j[p:p + 2 + n]); p += 2 + n
    return out, j[p:]
def first(j, marker):
    segs, rest = segments(j)
    return b'\xff\xd8' + b''.join(s for s in segs if s[1] == marker) + b''.join(s for s in segs if s[1] != marker) + rest
def mpf(primary, preview, gap):
    # CIPA DC-007: APP2 "MPF", MP header, MP Index IFD (version, number of
    # images, MP entries), two 16-byte MP entries.
    ifd = struct.pack('<H', 3) + struct.pack('<HHI4s', 0xB000, 7, 4, b'0100') + \
          struct.pack('<HHII', 0xB001, 4, 1, 2) + struct.pack('<HHII', 0xB002, 7, 32, 8 + 2 + 36 + 4) + b'\0' * 4
    length = 2 + 4 + 8 + len(ifd) + 32
    size = len(primary) + 2 + length
    entries = struct.pack('<IIIHH', 0x20030000, size, 0, 0, 0) + \
              struct.pack('<IIIHH', 0x00010002, len(preview), size + gap - 10, 0, 0)
    app2 = b'\xff\xe2' + struct.pack('>H', length) + b'MPF\0' + b'II*\0' + struct.pack('<I', 8) + ifd + entries
    return primary[:2] + app2 + primary[2:] + b'\0' * gap + preview
def samsung(jpeg, mp4):
    # Samsung's trailer: the "MotionPhoto_Data" block, the SEFH directory,
    # its length and "SEFT".
    block = b'\0\0\x30\x0a' + struct.pack('<I', 16) + b'MotionPhoto_Data' + mp4
    d = b'SEFH' + struct.pack('<II', 101, 1) + b'\0\0\x30\x0a' + struct.pack('<II', len(block), len(block))
    return jpeg + block + d + struct.pack('<I', len(d)) + b'SEFT'
def container(jpeg, mp4):
    # Motion Photo format 1.0: the Container:Directory in an APP1 XMP
    # segment right after the start of image, the MP4 appended.
    x = ('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
         '<rdf:Description rdf:about="" xmlns:Container="http://ns.google.com/photos/1.0/container/" '
         'xmlns:Item="http://ns.google.com/photos/1.0/container/item/"><Container:Directory><rdf:Seq>'
         '<rdf:li rdf:parseType="Resource"><Container:Item Item:Mime="image/jpeg" Item:Semantic="Primary"/></rdf:li>'
         '<rdf:li rdf:parseType="Resource"><Container:Item Item:Mime="video/mp4" Item:Semantic="MotionPhoto" '
         'Item:Length="%d"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>'
         % len(mp4)).encode()
    body = b'http://ns.adobe.com/xap/1.0/\0' + x
    return jpeg[:2] + b'\xff\xe1' + struct.pack('>H', len(body) + 2) + body + jpeg[2:] + mp4
read = lambda n: open(n, 'rb').read()
for n in sorted(glob.glob('*.jpg')):
    if n.startswith(('grey0', 'cmyk0', 'micro')): continue
    os.replace(n, '../card/' + n)
mp4 = read('motion.mp4')
for i in range(1, 6):
    s = read('../card/stripped-%d.jpg' % i)
    open('../card/dht-first-%d.jpg' % i, 'wb').write(first(s, 0xC4))
    open('../card/frame-first-%d.jpg' % i, 'wb').write(first(s, 0xC0))
    open('../card/mpf-%d.jpg' % i, 'wb').write(mpf(s, read('../card/grey-%d.jpg' % (i % 5 + 1)), 100))
open('../card/motion-microvideo.jpg', 'wb').write(read('micro.jpg') + mp4)
open('../card/motion-container.jpg', 'wb').write(container(read('../card/stripped-1.jpg'), mp4))
open('../card/motion-samsung.jpg', 'wb').write(samsung(read('../card/camera-1.jpg'), mp4))
PY
      { cd ../card && sha256sum -- * | grep -v ' clips\.mts$' && cd ../make && sha256sum first.mts second.mts; } \
        > "$work/camera-files.sha256"
    ) >&2 || { echo "cannot make the camera files" >&2; return 1; }
    truncate -s 256M "$image.tmp"
    mkfs.fat -F 32 -n CARD "$image.tmp" >/dev/null
    mcopy -i "$image.tmp" "$files"/card/* ::/
    mkfs.fat -F 32 -n CARD "$image.tmp" >/dev/null   # quick format
    mv "$image.tmp" "$image"
    rm -rf "$files"
  fi
  echo "$image"
}
