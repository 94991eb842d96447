# Sourced by tests that change the system: runs a script in a scratch copy of this
# machine's own root, an overlay over / in a private mount namespace entered with
# chroot, so nothing it writes reaches the real root. Needs root and overlayfs.
#
#   run_in_overlay WORK SCRIPT [ARG...]
#
# WORK is the caller's scratch folder: the overlay's layers go there, and it is seen
# at the same path inside, so SCRIPT may lie in it. The status is the script's, or 77
# (skipped, with a line saying why) where no overlay can be mounted here.
run_in_overlay() {
  local work=$1 status=0
  shift
  mkdir "$work/upper" "$work/overlay" "$work/merged" || return 1
  # The mounts live and die with the namespace of this one command.
  unshare --mount bash -c '
    set -e
    work=$1
    shift
    mount --make-rprivate /
    mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay" "$work/merged" 2>/dev/null || exit 77
    mount -t proc proc "$work/merged/proc"
    mount --rbind /dev "$work/merged/dev"
    mount --rbind /sys "$work/merged/sys"
    mount --bind "$work" "$work/merged$work"
    exec chroot "$work/merged" bash "$@"
  ' bash "$work" "$@" || status=$?
  if [ $status -eq 77 ]; then
    echo "skipped: cannot mount an overlay over / here (needs root and overlayfs)"
  fi
  return $status
}
