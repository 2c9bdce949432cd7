# The campaign tests' site: one interval of unstable air, a 20 m square
# field and a point sensor 15 m downwind of it.
one_interval <- data.frame(ustar = 0.35, L = -40, z0 = 0.03,
                           wind_direction = 270, C_point = 1280,
                           C_background = 1250)
field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
near_sensor <- sensor_point(35, 10, 2)
