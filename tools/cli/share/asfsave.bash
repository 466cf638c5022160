# bash completion of the asfsave tool: its commands, each command's options,
# and file names where an option takes a file.

_asfsave() {
  local cur prev command
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  command="${COMP_WORDS[1]}"

  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "profiles record info --help --version" -- "$cur"))
    return
  fi

  # One group a line, as 'asfsave record --help' lists them; the format's own
  # options are those its help names, of the many a format may take.
  local record_options="
    -i --input --video --audio
    -f -ss --no-autorotate -video_size -framerate -sample_rate -t --duration
    --profile --custom --size --fps --video-kbps --audio-kbps --rate --channels
    --title --author --copyright --description --rating --aspect
    -o --output -y --overwrite -n --no-overwrite
    -stats -nostats -progress -loglevel -v
    --help"
  # Options whose value is a file; the others' values are typed.
  local file_options="-i --input --video --audio -o --output"
  local value_options="-f -ss -video_size -framerate -sample_rate -t --duration --profile --size --fps
    --video-kbps --audio-kbps --rate --channels --title --author --copyright --description --rating --aspect
    -progress -loglevel -v"

  case "$command" in
    profiles)
      COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
      ;;
    info)
      if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
    record)
      if [[ " $(echo $file_options) " == *" $prev "* ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
      elif [[ " $(echo $value_options) " == *" $prev "* ]]; then
        case "$prev" in
          --channels) COMPREPLY=($(compgen -W "1 2" -- "$cur")) ;;
          --aspect) COMPREPLY=($(compgen -W "16:9 4:3" -- "$cur")) ;;
          -f) COMPREPLY=($(compgen -W "v4l2 x11grab pulse alsa lavfi rawvideo yuv4mpegpipe wav" -- "$cur")) ;;
          -loglevel | -v) COMPREPLY=($(compgen -W "quiet error warning info verbose" -- "$cur")) ;;
          -progress) COMPREPLY=($(compgen -W "pipe:1 pipe:2" -- "$cur") $(compgen -f -- "$cur")) ;;
          *) COMPREPLY=() ;;
        esac
      else
        COMPREPLY=($(compgen -W "$record_options" -- "$cur"))
      fi
      ;;
  esac
}
complete -o filenames -F _asfsave asfsave
