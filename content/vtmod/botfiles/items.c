// The test game's bot items: enough for the library to set up.
iteminfo "item_health" { name "Health" model "models/health.md3" modelindex 1 respawntime 30 mins { -15, -15, -15 } maxs { 15, 15, 15 } }
