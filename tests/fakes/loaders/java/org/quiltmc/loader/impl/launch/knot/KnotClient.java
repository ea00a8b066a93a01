package org.quiltmc.loader.impl.launch.knot;

/** The fake quilt loader's entry point: notes itself, then runs the fake game. */
public final class KnotClient {
  public static void main(String[] args) throws Exception {
    System.out.println("[fakegame] loader quilt");
    net.minecraft.client.main.Main.main(args);
  }
}
