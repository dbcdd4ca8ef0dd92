# Sourced by the scripts that read the Debian package lists
# (scripts/debian-packages*.txt): package_list FILE... prints the package
# names of the files, one a line, without comments and blank lines.

package_list() {
  local list pkg
  for list in "$@"; do
    [ -f "$list" ] || continue
    while read -r pkg; do
      pkg=${pkg%%#*}
      pkg=$(echo "$pkg" | xargs)
      [ -n "$pkg" ] && echo "$pkg"
    done < "$list"
  done
  return 0
}
