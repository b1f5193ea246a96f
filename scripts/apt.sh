# Sourced by the scripts that install what they need from Debian's packages.

# Runs a command as root: directly when this is root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# install_missing [--no-recommends] PACKAGE...: installs those of the packages
# that are not installed, after one apt-get update; does nothing when all are.
install_missing() {
  local options=()
  if [ "${1:-}" = "--no-recommends" ]; then
    options+=(--no-install-recommends)
    shift
  fi
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null
}
