# The self-update's deployment settings that every build names: the update
# server's host and the key release packages are verified with.
set(ORVO_UPDATE_HOST "updates.orvo.invalid" CACHE STRING "Host of the release manifest endpoint")
set(ORVO_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTA4RTlBQjYwRjU4QTY3NApSV1IwcGxnUHRwcU80Q1JETjFJTmNLOUJxbTNOU3NwTmIzbDRuMElLa3FQcE84enB3c2hFL0ZKUgo="
  CACHE STRING "Base64 text of the minisign public-key file that verifies release packages")
