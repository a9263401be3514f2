"""Where the sample page (resources/server/public/index.html) puts its
controls, in window coordinates."""

WINDOW_WIDTH = 1440

QUIT = (100, 78)
POPUP = (100, 122)
THEME = (100, 166)
CLOSE_QUITS = (100, 210)
LOGS = (100, 254)
CACHE = (100, 298)
SUBFRAME = (100, 342)
FOREIGN = (100, 386)
ECHO = (100, 430)
BENCH = (100, 474)
PAGE_MENU = (100, 518)
PAGE_TRAY = (100, 562)

TITLE_BAR = (600, 20)
MINIMIZE = (WINDOW_WIDTH - 115, 20)
MAXIMIZE = (WINDOW_WIDTH - 69, 20)
CLOSE = (WINDOW_WIDTH - 23, 20)

READY_TITLE = "ready:null"

# A menu opens at the pointer; its second entry lies about this far below and
# to the right of it with the toolkit's default theme.
MENU_SECOND_ENTRY = (40, 40)

# The update panel.
UPDATE_CHECK = (416, 443)
UPDATE_INSTALL = (626, 443)
