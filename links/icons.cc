// placeholder until its unit is written
