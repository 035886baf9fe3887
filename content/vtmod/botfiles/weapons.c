// The test game's bot weapons: enough for the library to set up.
projectileinfo { name "bullet" damage 10 }
weaponinfo { number 1 name "Gun" projectile "bullet" }
