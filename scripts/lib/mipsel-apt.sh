# Sourced by scripts/sysroot and scripts/box: Debian's packages of the box's
# architecture (mipsel), fetched with a private apt configuration of their
# own: their own architecture, package lists, status and cache, so that the
# build machine's apt state and installed packages stay untouched.
# Installing :mipsel packages into the build machine itself would tie it to
# the exact versions of its own packages; a separate tree does not.
#
# mipsel_apt_fetch APTDIR PACKAGE...: downloads the packages with their
# dependencies (downloads are kept in APTDIR, so a grown list fetches only
# what is new) and prints one line for each package apt chose,
# "NAME VERSION ARCH DEB-FILE", in the order apt would unpack them.

mipsel_apt_fetch() {
  local aptdir=$1
  shift
  mkdir -p "$aptdir/state/lists/partial" "$aptdir/cache/archives/partial"
  : > "$aptdir/state/status"
  # The build machine's sources, keyrings and proxy settings apply as they
  # are; only the architecture and every place apt writes to are our own.
  # With an empty status file apt takes nothing as installed, so it resolves
  # the whole dependency closure of the listed packages.
  local apt_opts=(
    -o "APT::Architecture=mipsel"
    -o "APT::Architectures=mipsel"
    -o "APT::Install-Recommends=false"
    -o "Dir::State=$aptdir/state"
    -o "Dir::State::status=$aptdir/state/status"
    -o "Dir::Cache=$aptdir/cache"
    -o "Dir::Cache::pkgcache="
    -o "Dir::Cache::srcpkgcache="
    -o "Acquire::Languages=none"
    -o "Acquire::Retries=3"
    -o "Debug::NoLocking=true"
  )
  # apt downloads as the unprivileged _apt user when it can switch to it;
  # that user may not write into this tree, so it downloads as whoever runs
  # this.
  apt_opts+=(-o "APT::Sandbox::User=$(id -un)")

  apt-get "${apt_opts[@]}" -qq update >&2
  local plan
  plan=$(apt-get "${apt_opts[@]}" -s install "$@")
  apt-get "${apt_opts[@]}" -qq -d -y install "$@" >&2

  # "Inst name (version origin [arch])": exactly the versions apt chose,
  # whatever older ones the cache still holds. The file name of a version
  # with an epoch has the colon escaped.
  local archives="$aptdir/cache/archives" name version pkgarch deb
  while read -r name version pkgarch; do
    deb="$archives/${name}_${version//:/%3a}_${pkgarch}.deb"
    [ -f "$deb" ] || { echo "mipsel-apt: $deb was not downloaded" >&2; return 1; }
    echo "$name $version $pkgarch $deb"
  done < <(sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) [^[]*\[\([^]]*\)\].*/\1 \2 \3/p' <<<"$plan")
}
