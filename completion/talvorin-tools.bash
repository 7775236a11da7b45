# Bash completion for kestrin, quorbel and talvorin-sim, installed under each program's name
# in share/bash-completion/completions/ (any of them registers all three). It needs nothing
# beyond bash itself.

# Where serial adapters appear, looked at afresh for every completion: quorbel -p offers what
# is plugged in at the time.
_talvorin_serial_patterns=('/dev/ttyUSB*' '/dev/ttyACM*' '/dev/serial/by-id/*')

# Folders and Intel HEX files (.hex in any case) that begin with $1.
_talvorin_hex_files() {
  local IFS=$'\n'
  COMPREPLY=($(compgen -d -- "$1") $(compgen -f -X '!*.[hH][eE][xX]' -- "$1"))
  compopt -o filenames 2>/dev/null
}

# Any file that begins with $1.
_talvorin_files() {
  local IFS=$'\n'
  COMPREPLY=($(compgen -f -- "$1"))
  compopt -o filenames 2>/dev/null
}

# The serial devices there are that begin with $1; the files that do when none does, such as
# the link that talvorin-sim --link makes.
_talvorin_serial_devices() {
  local IFS=$'\n' pattern device
  COMPREPLY=()
  for pattern in "${_talvorin_serial_patterns[@]}"; do
    for device in $(compgen -G "$pattern"); do
      [[ $device == "$1"* ]] && COMPREPLY+=("$device")
    done
  done
  ((${#COMPREPLY[@]})) || _talvorin_files "$1"
}

# The adapters' USB identities (quorbel -l) that begin with $1; none when quorbel is not
# there. Bash splits a word at its colons and replaces only what follows the last one, so each
# is offered from there.
_talvorin_usb_identities() {
  local IFS=$'\n' identity typed=${1%"${1##*:}"}
  COMPREPLY=()
  for identity in $(quorbel -l 2>/dev/null); do
    identity=${identity%%$'\t'*}
    [[ $identity == "$1"* ]] && COMPREPLY+=("${identity#"$typed"}")
  done
}

# The word being completed as typed, into `typed`, joined again from the pieces bash split at
# its colons (usb:0403 is three words), and the word before it, into `before`.
_talvorin_word_with_colons() {
  local i=$COMP_CWORD
  typed=${COMP_WORDS[i]}
  while ((i > 1)) && [[ ${COMP_WORDS[i]} == : || ${COMP_WORDS[i - 1]} == : ]]; do
    ((i--))
    typed=${COMP_WORDS[i]}$typed
  done
  before=${COMP_WORDS[i - 1]}
}

_kestrin() {
  local cur=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]} i names=0
  if [[ $previous == --source-dir ]]; then
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur"))
    compopt -o filenames 2>/dev/null
    return
  fi
  # The names before this word: the options and --source-dir's folder come before them.
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
    --source-dir) ((i++)) ;;
    -?*) ((names)) && ((names++)) ;;
    *) ((names++)) ;;
    esac
  done
  if ((names == 0)) && [[ $cur == -* ]]; then
    if ((COMP_CWORD == 1)); then
      COMPREPLY=($(compgen -W '-h --help --version -l --lines -S --source --source-dir -n --names -f --follow' -- "$cur"))
    else
      COMPREPLY=($(compgen -W '-l --lines -S --source --source-dir -n --names -f --follow' -- "$cur"))
    fi
  elif ((names == 0)); then
    _talvorin_hex_files "$cur"
  elif ((names == 1)); then
    _talvorin_files "$cur" # the listing: any name, or - for standard output
  else
    COMPREPLY=()
  fi
}

_quorbel() {
  local cur=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]} typed before
  _talvorin_word_with_colons
  # A port by its USB identity: usb:VID:PID:SERIAL, from the adapters plugged in.
  if [[ $before == -p && $typed == u* ]]; then
    _talvorin_usb_identities "$typed"
    ((${#COMPREPLY[@]})) && return
  fi
  case $previous in
  -p) _talvorin_serial_devices "$cur" ;;
  -t) COMPREPLY=() ;; # seconds, 1 to 3600
  -r) _talvorin_files "$cur" ;; # the file the flash is read into
  *)
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '-w -v -i -r -p -t -l --list --version' -- "$cur"))
    else
      _talvorin_hex_files "$cur"
    fi
    ;;
  esac
}

_talvorin_sim() {
  local cur=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
  case $previous in
  --load | --save) _talvorin_hex_files "$cur" ;;
  --link | --reset-fifo | --log) _talvorin_files "$cur" ;;
  --greeting | --greet-interval | --regreet-after | --flash-size | --ram-size | --user-size | \
    --extra | --version | --device-id | --core-mhz | --periph-mhz | --bad-checksum | --bad-reply | \
    --no-reply | --short-read | --stale-read | --hang-up-after | --info-length | --end-status | \
    --rate | --turnaround | --chatter)
    COMPREPLY=() ;; # a value of the user's
  *)
    COMPREPLY=($(compgen -W '--link --reset-fifo --greeting --greet-interval --regreet-after
      --load --save --log --exit-on-close --flash-size --ram-size --user-size --extra --version
      --device-id --core-mhz --periph-mhz --silent --noise --chatter --bad-checksum --bad-reply
      --no-reply --short-read --stale-read --hang-up-after --info-length --no-stick --end-status
      --rate --turnaround -h --help' -- "$cur"))
    ;;
  esac
}

complete -F _kestrin kestrin
complete -F _quorbel quorbel
complete -F _talvorin_sim talvorin-sim
